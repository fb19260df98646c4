/* The tunnel core library's entry points. Arguments are lent for the call; the
   returned texts stay the library's and are valid until the next call on the same
   thread. No entry point returns a null pointer.

   Properties of the reference library (TunnelProperty), all texts:
     "version"          the library's version, as TunnelVersion gives it
     "initialized"      "true" once TunnelInit has run, else "false"
     "deviceApp", "deviceName", "deviceBrand", "deviceModel", "deviceOsVersion"
                        the device report of the last TunnelInit ("" before one)
   Any other key, the empty key included, gives the empty text. */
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
