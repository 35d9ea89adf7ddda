// The launcher's one exception type `TwError`, the source positions it carries, and the reporting
// of caught failures as ERROR events of the default logger.
#ifndef SHARE_NATIVE_COMMON_ERRORHANDLING_H_
#define SHARE_NATIVE_COMMON_ERRORHANDLING_H_

#include <stdexcept>
#include <string>

#include "tstrings.h"

// Where a raise, catch or log point sits in the source. Never stored beyond the call it is given
// to.
struct SourceCodePos {
    SourceCodePos(const char* file, const char* function, int line)
        : file(file), function(function), line(line) {}

    const char* file;
    const char* function;
    int line;
};

#define TW_SOURCE_CODE_POS SourceCodePos(__FILE__, __FUNCTION__, __LINE__)

class TwErrorBase {
  public:
    // The message as the raise point wrote it, without the source position.
    virtual const char* rawMessage() const = 0;

  protected:
    ~TwErrorBase() = default;
};

// "<file>(<line>) at <function>(): <message>"; the file is cut to its final component.
std::string makeMessage(const std::runtime_error& e, const SourceCodePos& pos);

template <class Base>
class TwError : public TwErrorBase, public Base {
  public:
    TwError(const Base& e, const SourceCodePos& pos) : Base(e), fullMessage(makeMessage(e, pos)) {}

    const char* rawMessage() const override { return Base::what(); }
    ~TwError() override = default;
    const char* what() const noexcept override { return fullMessage.c_str(); }

  private:
    std::string fullMessage;
};

// Every raise point throws what one of these returns:
//   throw makeException(tstrings::any() << "Failed to find JVM in \"" << dir << "\" directory.",
//                       TW_SOURCE_CODE_POS);
TwError<std::runtime_error> makeException(const tstrings::any& message, const SourceCodePos& pos);
TwError<std::runtime_error> makeException(const char* message, const SourceCodePos& pos);

// joinErrorMessages("Bad file:  ", " no access ") == "Bad file: no access";
// joinErrorMessages("Bad file", "no access") == "Bad file. no access".
std::string joinErrorMessages(const std::string& a, const std::string& b);

// strerror(errno), unchanged.
std::string lastCRTError();

// Logs "Exception with message '<e.what()>' caught" at LOG_ERROR, positioned at `pos`.
void reportError(const SourceCodePos& pos, const std::runtime_error& e);

// Logs "Unknown exception caught" at LOG_ERROR, positioned at `pos`.
void reportUnknownError(const SourceCodePos& pos);

#endif  // SHARE_NATIVE_COMMON_ERRORHANDLING_H_
