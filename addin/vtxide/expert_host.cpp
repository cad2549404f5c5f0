#include "addin/vtxide/expert_host.h"

#include <dlfcn.h>

namespace vtx::ide {
namespace {

// The registration procedure has no context argument: it fills the list of
// the load in progress.
std::vector<addin::TIExpert*>* gRegistering = nullptr;

const char* StyleName(addin::TExpertStyle style) {
  switch (style) {
    case addin::TExpertStyle::esStandard: return "esStandard";
    case addin::TExpertStyle::esForm: return "esForm";
    case addin::TExpertStyle::esProject: return "esProject";
    case addin::TExpertStyle::esAddIn: return "esAddIn";
  }
  return "unknown";
}

}  // namespace

ExpertHost::~ExpertHost() {
  for (addin::TExpertTerminateProc terminate : terminates_) {
    if (terminate) terminate();
  }
  for (addin::TIExpert* expert : experts_) expert->Release();
}

bool ExpertHost::RegisterExpert(addin::TIExpert* expert) {
  if (!expert) return false;
  if (!gRegistering) {  // outside a load: not ours to keep
    expert->Release();
    return false;
  }
  gRegistering->push_back(expert);
  return true;
}

std::vector<addin::TIExpert*> ExpertHost::Load(const std::string& modulePath) {
  // Without a slash dlopen would search the library path instead of the
  // file the user named.
  const std::string path = modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw HostError("cannot load '" + modulePath + "': " + ::dlerror());
  auto init = reinterpret_cast<addin::TExpertInitProc>(::dlsym(module, addin::kExpertEntryPoint));
  if (!init) throw HostError("'" + modulePath + "' has no " + addin::kExpertEntryPoint + " entry point");

  std::vector<addin::TIExpert*> registered;
  addin::TExpertTerminateProc terminate = nullptr;
  gRegistering = &registered;
  const bool accepted = init(&services_, RegisterExpert, &terminate);
  gRegistering = nullptr;
  experts_.insert(experts_.end(), registered.begin(), registered.end());
  if (terminate) terminates_.push_back(terminate);
  if (!accepted) throw HostError("'" + modulePath + "' refused to start (" + addin::kExpertEntryPoint + " returned false)");
  return registered;
}

std::string DescribeExpert(addin::TIExpert& expert) {
  std::string text;
  auto line = [&text](const char* operation, const std::string& value) {
    text += operation;
    text += ": ";
    text += value;
    text += '\n';
  };
  line("GetName", expert.GetName());
  line("GetAuthor", expert.GetAuthor());
  line("GetComment", expert.GetComment());
  line("GetPage", expert.GetPage());
  line("GetIDString", expert.GetIDString());
  line("GetMenuText", expert.GetMenuText());
  line("GetStyle", StyleName(expert.GetStyle()));
  line("GetGlyph", std::to_string(expert.GetGlyph()));
  line("GetVersion", std::to_string(expert.GetVersion()));
  return text;
}

}  // namespace vtx::ide
