// The IDE's side of the add-in contract, as abstract C++ classes: the
// reference-counted interface base, the expert the IDE asks for its identity
// and runs from its menu, and the tool services through which an add-in calls
// back into the IDE. The host (the IDE, vtxide, a test) implements
// TIToolServices; an add-in implements TIExpert. Host and add-in share one
// process, one C++ runtime and one Qt; every call is made on the host's GUI
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::addin {

// A native window id (QWidget::winId()) of a host window; 0 names none.
using TWindowHandle = std::uintptr_t;
// An icon handle; 0 names no icon.
using TIconHandle = std::uintptr_t;

// Where the host places an expert.
enum class TExpertStyle : int { esStandard = 0, esForm, esProject, esAddIn };

// The state of an expert's menu entry: a set of these bits.
enum TExpertStateItem : unsigned { esEnabled = 1u << 0, esChecked = 1u << 1 };
using TExpertState = unsigned;

// The base of every object passed between host and add-in: a reference count
// that starts at 1; the object destroys itself when Release brings it to 0.
class TInterface {
 public:
  TInterface() = default;
  TInterface(const TInterface&) = delete;
  TInterface& operator=(const TInterface&) = delete;

  // Adds 1 to the count and returns the new count.
  virtual int AddRef() { return ++refCount_; }
  // Subtracts 1 and returns the new count; at 0 the object is destroyed.
  virtual int Release() {
    const int count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
  // The version of the interface contract.
  virtual int GetVersion() { return 2; }

 protected:
  virtual ~TInterface() = default;

 private:
  int refCount_ = 1;
};

// An expert: identity texts for the host's menus and gallery, a state that the
// host asks for before it shows the menu entry, and Execute for a pick of it.
// None of these operations lets an exception out.
class TIExpert : public TInterface {
 public:
  virtual std::string GetName() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetComment() = 0;
  virtual std::string GetPage() = 0;
  virtual TIconHandle GetGlyph() = 0;
  virtual TExpertStyle GetStyle() = 0;
  virtual TExpertState GetState() = 0;
  virtual std::string GetIDString() = 0;
  virtual std::string GetMenuText() = 0;
  virtual void Execute() = 0;
};

// Called once per project entry with the parameter given to
// EnumProjectUnits, the entry's file name, unit name and form name; returning
// false ends the enumeration.
using TProjectEnumProc = bool (*)(void* param, const std::string& fileName,
                                  const std::string& unitName, const std::string& formName);

// The host's services for add-ins, in the order of the published interface.
// An operation that fails inside the host throws a std::exception whose
// message says what went wrong.
class TIToolServices : public TInterface {
 public:
  // Asks the host to save the named file; true when the caller may go on.
  virtual bool SaveFile(const std::string& fileName) = 0;
  // The window that owns the add-in's windows (0 when there is none).
  virtual TWindowHandle GetParentHandle() = 0;
  // The file name of the open project; empty when no project is open.
  virtual std::string GetProjectName() = 0;
  // Calls proc for each entry of the open project, in order, while it returns
  // true. The result says whether the enumeration ran to its end.
  virtual bool EnumProjectUnits(TProjectEnumProc proc, void* param) = 0;
  // Reports message to the user as an error of the host.
  virtual void RaiseException(const std::string& message) = 0;
};

// The host's registration procedure: takes one expert (whose reference the
// host then holds) and says whether it was registered.
using TExpertRegisterProc = bool (*)(TIExpert* expert);
// The procedure an add-in hands back for the host to call before unloading it.
using TExpertTerminateProc = void (*)();

// The signature of the entry point a host looks up by kExpertEntryPoint.
using TExpertInitProc = bool (*)(TIToolServices* toolServices, TExpertRegisterProc registerProc,
                                 TExpertTerminateProc* terminate);
inline constexpr const char* kExpertEntryPoint = "INITEXPERT0016";

}  // namespace vtx::addin
