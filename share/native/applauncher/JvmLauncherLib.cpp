// The exported functions that turn a launcher handle into a launch-data block and start the JVM.
#include "JvmLauncherLib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Logger.h"
#include "tstrings.h"

#define JVMLAUNCHER_LOG(...) jvmLauncherLog(__FILE__, __LINE__, __VA_ARGS__)

namespace {

// TARNWICK_DEBUG=true; read at each call, as the environment is the caller's to change.
bool isTracing() {
    const char* debug = std::getenv("TARNWICK_DEBUG");
    return debug != nullptr && std::strcmp(debug, "true") == 0;
}

}  // namespace

extern "C" JvmlLauncherData* jvmLauncherCreateJvmlLauncherData(const JvmlLauncherApiTable* table,
                                                               JvmlLauncherHandle handle,
                                                               int32_t* sizeOut) {
    if (handle == nullptr) {
        return nullptr;
    }
    JvmlLauncherData* result = nullptr;
    void* buffer = nullptr;
    const int32_t size = table->getJvmlLauncherDataSize(handle);
    if (size >= 1) {
        buffer = std::malloc(static_cast<size_t>(size));
        if (buffer == nullptr) {
            JVMLAUNCHER_LOG("%s", std::strerror(errno));
        } else {
            result = table->initJvmlLauncherData(handle, buffer, size);
            if (result != nullptr) {
                buffer = nullptr;
                if (sizeOut != nullptr) {
                    *sizeOut = size;
                }
            }
        }
    }
    table->closeHandle(handle);
    std::free(buffer);
    return result;
}

extern "C" int32_t jvmLauncherStartJvm(const JvmlLauncherData* record, void* startFunction) {
    // One look at the environment for the lines below, not one per argument.
    if (isTracing()) {
        JVMLAUNCHER_LOG("jli lib: [%s]", record->jliLibPath);
        for (int32_t i = 0; i < record->jliArgc; ++i) {
            JVMLAUNCHER_LOG("jli arg[%d]: [%s]", i, record->jliArgv[i]);
        }
        for (int32_t i = 0; i < record->envVarCount; ++i) {
            JVMLAUNCHER_LOG("env var[%d]: %s=[%s]", i, record->envVarNames[i],
                            record->envVarValues[i]);
        }
    }
    if (record->envVarCount >= 1) {
        for (int32_t i = 0; i < record->envVarCount; ++i) {
            if (::setenv(record->envVarNames[i], record->envVarValues[i], 1) != 0) {
                JVMLAUNCHER_LOG("setenv(%d) failed", i);
            }
        }
    }
    const auto start = reinterpret_cast<JvmlLauncherStartFunction>(startFunction);
    return start(record->jliArgc, record->jliArgv, 0, nullptr, 0, nullptr, "", "", "java", "java",
                 0, 0, 0, 0);
}

extern "C" void jvmLauncherLog(const char* file, int32_t line, const char* format, ...) {
    if (format == nullptr || !isTracing()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    try {
        std::string text;
        if (length > 0) {
            text.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(&text[0], text.size(), format, again);
            text.resize(static_cast<size_t>(length));
        }
        // The paths and arguments are the bundle's and the user's: escaped as every trace
        // line is, so that each stays one line.
        const std::string out = std::string(sourceFileName(file)) + ":" +
                                std::to_string(static_cast<int>(line)) + ": " +
                                tstrings::escapeControls(text) + "\n";
        std::fwrite(out.data(), 1, out.size(), stderr);
    } catch (const std::bad_alloc&) {
        // A trace line is not worth failing the launch for; nothing may leave a C function.
    }
    va_end(again);
}
