/* The tunnel core library's entry points. Arguments are lent for the call; the
   returned texts stay the library's and are valid until the next call on the same
   thread. No entry point returns a null pointer. */
#ifndef VANDREL_TUNNEL_CORE_H
#define VANDREL_TUNNEL_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

const char* TunnelVersion(void);
const char* TunnelProperty(const char* key);
void TunnelInit(const char* deviceApp, const char* deviceName, const char* deviceBrand, const char* deviceModel,
                const char* deviceOsVersion);

#ifdef __cplusplus
}
#endif

#endif
