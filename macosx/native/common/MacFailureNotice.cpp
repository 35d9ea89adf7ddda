// The failure notice on macOS: an alert with one OK button, and the line in the system log.
#include "FailureNotice.h"

#include <stdlib.h>

#include "MacSystemApi.h"

namespace {

// The line of the system log, at the error level. The log keeps a format by its offset in the
// executable, so the format is a constant of __TEXT (Apple's linker gathers these in
// __oslogstring).
void logError(const std::string& message) {
    if (!os_log_type_enabled(&_os_log_default, OS_LOG_TYPE_ERROR)) {
        return;
    }
    __attribute__((section("__TEXT,__oslogstring,cstring_literals"))) static const char format[] =
        "%{public}s";
    const char* text = message.c_str();
    uint8_t buffer[__builtin_os_log_format_buffer_size("%{public}s", text)];
    __builtin_os_log_format(buffer, "%{public}s", text);
    _os_log_impl(&__dso_handle, &_os_log_default, OS_LOG_TYPE_ERROR, format, buffer,
                 sizeof(buffer));
}

// Releases a Core Foundation object at the end of the scope.
class Released {
  public:
    explicit Released(CFTypeRef ref) : ref(ref) {}
    ~Released() {
        if (ref != nullptr) {
            CFRelease(ref);
        }
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

  private:
    CFTypeRef ref;
};

// The bundle's CFBundleName, else the executable's name.
CFStringRef copyAppName() {
    const CFBundleRef bundle = CFBundleGetMainBundle();
    const CFTypeRef name = bundle != nullptr
                               ? CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleNameKey)
                               : nullptr;
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
        return static_cast<CFStringRef>(CFRetain(name));
    }
    return CFStringCreateWithCString(kCFAllocatorDefault, getprogname(), kCFStringEncodingUTF8);
}

}  // namespace

namespace FailureNotice {

void show(const std::string& message) {
    // os_log, not a socket of syslogd's: it writes into memory that the log daemon drains and is
    // made to drop lines rather than wait for the daemon, so the launch is never held up here.
    logError(message);

    const CFStringRef title = copyAppName();
    const Released releaseTitle(title);
    const UInt8* bytes = reinterpret_cast<const UInt8*>(message.data());
    CFStringRef text =
        CFStringCreateWithBytes(kCFAllocatorDefault, bytes, static_cast<CFIndex>(message.size()),
                                kCFStringEncodingUTF8, false);
    if (text == nullptr) {
        // A path that is not UTF-8: Mac Roman gives every byte a character.
        text = CFStringCreateWithBytes(kCFAllocatorDefault, bytes,
                                       static_cast<CFIndex>(message.size()),
                                       kCFStringEncodingMacRoman, false);
    }
    const Released releaseText(text);
    // No button titles: one button, "OK". Blocks until it is pressed; needs no run loop.
    CFOptionFlags response = 0;
    CFUserNotificationDisplayAlert(0, kCFUserNotificationStopAlertLevel, nullptr, nullptr, nullptr,
                                   title != nullptr ? title : TW_CFSTR(""),
                                   text != nullptr ? text : TW_CFSTR(""), nullptr, nullptr, nullptr,
                                   &response);
}

}  // namespace FailureNotice
