/* A library with every entry point the loader tests bind, a data export and a version blob. */
int fake_answer(void) { return 42; }
int fake_second(void) { return 2; }
const char* fake_version_text = "fake 1.0";

/* Leading bytes, the fixed-information signature, its version word, then file version 1.2.3.4. */
const unsigned char lorv_version_resource[] = {
    0x5C, 0x03, 0x34, 0x00, 0x00, 0x00, 'V', 0, 'S', 0,
    0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00,
    0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00};
const unsigned int lorv_version_resource_size = sizeof lorv_version_resource;
