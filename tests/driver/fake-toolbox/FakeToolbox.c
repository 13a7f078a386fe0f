/* A library in the toolbox's place that is not a usable toolbox: without a version blob, or
   with a blob that holds no fixed file information. */
#ifdef WITH_UNSIGNED_BLOB
const unsigned char lorv_version_resource[24] = {'n', 'o', ' ', 's', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'e'};
const unsigned int lorv_version_resource_size = sizeof lorv_version_resource;
#else
int lorv_fake_toolbox_marker = 1;
#endif
