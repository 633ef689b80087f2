// Creates the QApplication before the first window test and destroys it after the last one.
#include <gtest/gtest.h>

#include "ui_test_support.hpp"

namespace velmaro::test {
namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { (void)application(); }
  void TearDown() override {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete QApplication::instance();
  }
};

// Registered before main runs the tests; gtest owns the environment.
[[maybe_unused]] const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);  // NOLINT(cppcoreguidelines-owning-memory)

}  // namespace
}  // namespace velmaro::test
