// The few CoreFoundation and system-log calls of the failure notice, declared here so that it
// builds without Apple's SDK headers: on a Mac and cross-built on Linux alike.
#ifndef MACOSX_NATIVE_COMMON_MACSYSTEMAPI_H_
#define MACOSX_NATIVE_COMMON_MACSYSTEMAPI_H_

#include <stdint.h>

// The types as CoreFoundation defines them for 64-bit macOS (LP64), where they are plain integers
// and opaque pointers.
extern "C" {

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef double CFTimeInterval;
typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef int32_t SInt32;

enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingUTF8 = 0x08000100,
};
enum : CFOptionFlags { kCFUserNotificationStopAlertLevel = 0 };

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFStringRef kCFBundleNameKey;

CFTypeRef CFRetain(CFTypeRef ref);
void CFRelease(CFTypeRef ref);
CFTypeID CFGetTypeID(CFTypeRef ref);
CFTypeID CFStringGetTypeID(void);
CFBundleRef CFBundleGetMainBundle(void);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex count,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
SInt32 CFUserNotificationDisplayAlert(CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL,
                                      CFURLRef soundURL, CFURLRef localizationURL,
                                      CFStringRef alertHeader, CFStringRef alertMessage,
                                      CFStringRef defaultButtonTitle,
                                      CFStringRef alternateButtonTitle,
                                      CFStringRef otherButtonTitle, CFOptionFlags* responseFlags);

// The unified system log (libSystem). A message is the address of its format string, relative to
// the image that holds it (__dso_handle), and its arguments packed by the compiler's
// __builtin_os_log_format.
struct os_log_s;
typedef struct os_log_s* os_log_t;
typedef uint8_t os_log_type_t;
enum : os_log_type_t { OS_LOG_TYPE_ERROR = 0x10 };
extern struct os_log_s _os_log_default;
extern char __dso_handle;
bool os_log_type_enabled(os_log_t log, os_log_type_t type);
void _os_log_impl(void* dso, os_log_t log, os_log_type_t type, const char* format, uint8_t* buffer,
                  uint32_t size);
}

// A constant CFString made by the compiler, as CoreFoundation's CFSTR makes it.
#define TW_CFSTR(text) (reinterpret_cast<CFStringRef>(__builtin___CFStringMakeConstantString(text)))

#endif  // MACOSX_NATIVE_COMMON_MACSYSTEMAPI_H_
