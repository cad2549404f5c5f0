// Gives a test program a settings folder of its own, so that what the
// desktop programs keep between runs (page choice, output folder) neither
// reads nor changes the user's, nor another test program's running beside
// it. Qt's settings on Linux live under $XDG_CONFIG_HOME; this points it at
// a new temporary folder for the life of the object, which must come before
// the first QSettings. Programs the test starts inherit it. Header only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vtx::testing {

class PrivateSettingsHome {
 public:
  PrivateSettingsHome() {
    char pattern[] = "/tmp/vtx-settings-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      folder_ = pattern;
      ::setenv("XDG_CONFIG_HOME", pattern, 1);
    }
  }
  ~PrivateSettingsHome() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PrivateSettingsHome(const PrivateSettingsHome&) = delete;
  PrivateSettingsHome& operator=(const PrivateSettingsHome&) = delete;

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace vtx::testing
