// A GoogleMock host for the add-in's tests: the five tool-services
// operations as mock methods. Lives on the test's stack; the add-in never
// frees it.
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "addin/ToolIntf.h"

namespace vtx::addin {

class MockToolServices : public TIToolServices {
 public:
  ~MockToolServices() override = default;
  MOCK_METHOD(bool, SaveFile, (const std::string& fileName), (override));
  MOCK_METHOD(TWindowHandle, GetParentHandle, (), (override));
  MOCK_METHOD(std::string, GetProjectName, (), (override));
  MOCK_METHOD(bool, EnumProjectUnits, (TProjectEnumProc proc, void* param), (override));
  MOCK_METHOD(void, RaiseException, (const std::string& message), (override));
};

// One project entry, as a host delivers it.
struct ProjectEntry {
  std::string fileName;
  std::string unitName;
  std::string formName;
};

// An EnumProjectUnits action that delivers entries in order while the
// callback returns true.
inline auto DeliverEntries(std::vector<ProjectEntry> entries) {
  return [entries = std::move(entries)](TProjectEnumProc proc, void* param) {
    for (const ProjectEntry& entry : entries) {
      if (!proc(param, entry.fileName, entry.unitName, entry.formName)) return false;
    }
    return true;
  };
}

}  // namespace vtx::addin
