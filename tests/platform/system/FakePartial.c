/* Lacks fake_second, so a module that requires it must refuse this library. */
int fake_answer(void) { return 13; }
