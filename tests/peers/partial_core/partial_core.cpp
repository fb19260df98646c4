// A tunnel core library that lacks TunnelInit, for the helper's access check.
extern "C" const char* TunnelVersion(void) { return "0.0.0"; }
extern "C" const char* TunnelProperty(const char*) { return ""; }
