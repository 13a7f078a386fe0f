/* A FIR library that lacks vantra_free: the module must refuse it. */
const char* vantra_fir_version_string(void) { return "0.0"; }
void* vantra_fir_create(int c, const double* h, int n, int l) { (void)c; (void)h; (void)n; (void)l; return 0; }
void vantra_fir_close(void* f) { (void)f; }
int vantra_fir_process(void) { return -1; }
int vantra_fir_process_ni(void) { return -1; }
double* vantra_design_lpf(void) { return 0; }
