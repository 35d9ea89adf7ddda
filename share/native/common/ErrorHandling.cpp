// TwError's messages, joined error texts and the reports of caught failures.
#include "ErrorHandling.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "Logger.h"

namespace {

// Turns failures into text, for raising and for logging. Both makeException overloads wrap their
// message in a std::runtime_error, and the TwError constructor runs makeMessage once to fix what
// what() will return. The public report functions word a caught failure and pass it to this
// file-local reportError, which logs it at LOG_ERROR under the caller's position.
void reportError(const SourceCodePos& pos, const std::string& message) {
    Logger::defaultLogger().log(Logger::LOG_ERROR, pos.file, pos.line, pos.function, message);
}

// The cast matters for bytes from 0x80 up: where char is signed they would reach std::isspace as
// negative values, which is undefined.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos) {
    return (tstrings::any() << sourceFileName(pos.file) << "(" << pos.line << ") at "
                            << pos.function << "(): " << e.what())
        .str();
}

TwError<std::runtime_error> makeException(const tstrings::any& message, const SourceCodePos& pos) {
    return TwError<std::runtime_error>(std::runtime_error(message.str()), pos);
}

TwError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos) {
    return TwError<std::runtime_error>(std::runtime_error(message), pos);
}

std::string joinErrorMessages(const std::string& a, const std::string& b) {
    std::string::size_type aEnd = a.size();
    while (aEnd > 0 && isSpace(a[aEnd - 1])) {
        --aEnd;
    }
    std::string::size_type bBegin = 0;
    std::string::size_type bEnd = b.size();
    while (bBegin < bEnd && isSpace(b[bBegin])) {
        ++bBegin;
    }
    while (bEnd > bBegin && isSpace(b[bEnd - 1])) {
        --bEnd;
    }
    const std::string first = a.substr(0, aEnd);
    const std::string second = b.substr(bBegin, bEnd - bBegin);
    if (first.empty()) {
        return second;
    }
    if (second.empty()) {
        return first;
    }
    // Both parts are non-empty here, so back() has a character to read.
    const bool endsWithPunctuation = std::string(";.,:!?").find(first.back()) != std::string::npos;
    return first + (endsWithPunctuation ? " " : ". ") + second;
}

// Call it straight after the failure, because a later library call may overwrite errno.
std::string lastCRTError() { return std::strerror(errno); }

void reportError(const SourceCodePos& pos, const std::runtime_error& e) {
    // For a TwError, what() already holds the raise position, so the event shows both where it was
    // raised and where it was caught.
    reportError(pos,
                (tstrings::any() << "Exception with message '" << e.what() << "' caught").str());
}

void reportUnknownError(const SourceCodePos& pos) {
    reportError(pos, std::string("Unknown exception caught"));
}
