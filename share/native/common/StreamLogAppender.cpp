// Events written to an output stream in the two-line layout.
#include "StreamLogAppender.h"

void StreamLogAppender::append(const LogEvent& event) {
    const std::string text = twoLineLayout(event);
    stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    stream->flush();
}
