// Loads add-in modules the way an IDE does: dlopen, look up INITEXPERT0016,
// hand it the tool services and collect the experts it registers.
//
// The host holds one reference to each registered expert and releases it
// when the host is destroyed; loaded modules stay loaded for the life of the
// process (their code may still be on the stack of a Qt event). GUI thread
// only.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "addin/ToolIntf.h"

namespace vtx::ide {

// A module that cannot be loaded or refuses to start; the message says which
// and why.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExpertHost {
 public:
  explicit ExpertHost(addin::TIToolServices& services) : services_(services) {}
  ~ExpertHost();
  ExpertHost(const ExpertHost&) = delete;
  ExpertHost& operator=(const ExpertHost&) = delete;

  // Loads modulePath and runs its entry point; returns the experts it
  // registered. Throws HostError when the module cannot be loaded, has no
  // entry point, or the entry point refuses.
  std::vector<addin::TIExpert*> Load(const std::string& modulePath);

  // Every registered expert, in the order of registration.
  const std::vector<addin::TIExpert*>& experts() const { return experts_; }

 private:
  static bool RegisterExpert(addin::TIExpert* expert);

  addin::TIToolServices& services_;
  std::vector<addin::TIExpert*> experts_;
  std::vector<addin::TExpertTerminateProc> terminates_;
};

// The identity of expert as "Operation: value" lines, each ending in "\n".
std::string DescribeExpert(addin::TIExpert& expert);

}  // namespace vtx::ide
