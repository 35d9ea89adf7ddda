// An appender that writes each event to an output stream in the two-line layout.
#ifndef SHARE_NATIVE_COMMON_STREAMLOGAPPENDER_H_
#define SHARE_NATIVE_COMMON_STREAMLOGAPPENDER_H_

#include <ostream>

#include "Logger.h"

// Two lines per event on `stream`, flushed after each event:
//   [Unit.cpp:12 (function)]
//   	TRACE: message
class StreamLogAppender : public LogAppender {
  public:
    explicit StreamLogAppender(std::ostream& stream) : stream(&stream) {}
    ~StreamLogAppender() override {}
    void append(const LogEvent& event) override;

  private:
    std::ostream* stream;
};

#endif  // SHARE_NATIVE_COMMON_STREAMLOGAPPENDER_H_
