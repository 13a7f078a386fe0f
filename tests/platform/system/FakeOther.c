/* Same entry points as FakeFull.c with another answer, to tell the two apart. */
int fake_answer(void) { return 7; }
int fake_second(void) { return 2; }
