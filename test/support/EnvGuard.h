// Puts an environment variable back as a test found it, set or unset.
#ifndef TEST_SUPPORT_ENVGUARD_H_
#define TEST_SUPPORT_ENVGUARD_H_

#include <string>

namespace testing_support {

class EnvGuard {
  public:
    explicit EnvGuard(std::string name);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name;
    std::string saved;
    bool wasSet = false;
};

}  // namespace testing_support

#endif  // TEST_SUPPORT_ENVGUARD_H_
