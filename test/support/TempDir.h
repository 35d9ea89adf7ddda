// A fresh temporary directory for one test, removed with everything in it, and the files in it.
#ifndef TEST_SUPPORT_TEMPDIR_H_
#define TEST_SUPPORT_TEMPDIR_H_

#include <string>

namespace testing_support {

// Made below the system's temporary directory (TMPDIR) and resolved, so that it compares equal to
// what getcwd reports inside it. Removed through the file-system calls, whatever its name holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }

    // Writes `content` byte for byte to <path>/<name> and returns that path:
    //   tmp.write("app.cfg", "[Application]\n") == tmp.path() + "/app.cfg".
    std::string write(const std::string& name, const std::string& content = "") const;

  private:
    std::string dir;
};

// The whole file, byte for byte; "" when it cannot be read.
std::string readFile(const std::string& path);

// Writes `text` byte for byte, making the missing parent directories first. Throws
// std::runtime_error when the file cannot be written.
void writeFile(const std::string& path, const std::string& text);

}  // namespace testing_support

#endif  // TEST_SUPPORT_TEMPDIR_H_
