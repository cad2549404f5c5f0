#include "addin/fake_windows.h"

namespace vtx::addin {

class FakeExpertWindow final : public ExpertWindow {
 public:
  explicit FakeExpertWindow(FakeToolkit& kit) : kit_(kit) { kit_.log.push_back("create units"); }
  ~FakeExpertWindow() override { kit_.log.push_back("destroy units"); }

  void SetCaption(const std::string& caption) override { kit_.caption = caption; }
  void AddUnitName(const std::string& unitName) override { kit_.listEntries.push_back(unitName); }
  int ShowModal() override {
    kit_.log.push_back("show units");
    kit_.unitFiles = UnitFiles;
    if (kit_.onShowModal) kit_.onShowModal();
    return kit_.modalResult;
  }
  int UnitCount() const override { return static_cast<int>(kit_.listEntries.size()); }
  bool IsSelected(int index) const override { return kit_.selection.count(index) > 0; }
  std::string OutputDirectory() const override { return kit_.outputDirectory; }
  PageFormat Format() const override { return kit_.format; }

 private:
  FakeToolkit& kit_;
};

class FakeProgressWindow final : public ProgressWindow {
 public:
  explicit FakeProgressWindow(FakeToolkit& kit) : kit_(kit) {
    kit_.log.push_back("create progress");
    kit_.liveProgress = this;
  }
  ~FakeProgressWindow() override {
    kit_.log.push_back("destroy progress");
    kit_.liveProgress = nullptr;
  }

  void ShowModeless() override { kit_.log.push_back("show progress"); }
  void SetCurFileName(const std::string& text) override { kit_.curFileName.push_back(text); }
  void SetCurLine(const std::string& text) override { kit_.curLine.push_back(text); }
  void SetCurTotal(const std::string& text) override { kit_.curTotal.push_back(text); }
  void SetButtonCaption(const std::string& caption) override { kit_.buttonCaption = caption; }

 private:
  FakeToolkit& kit_;
};

void FakeToolkit::Reset() { *this = FakeToolkit(); }

std::unique_ptr<ExpertWindow> FakeToolkit::CreateExpertWindow(TWindowHandle owner) {
  owners.push_back(owner);
  return std::make_unique<FakeExpertWindow>(*this);
}

std::unique_ptr<ProgressWindow> FakeToolkit::CreateProgressWindow(TWindowHandle owner) {
  owners.push_back(owner);
  return std::make_unique<FakeProgressWindow>(*this);
}

void FakeToolkit::ProcessEvents() {
  const int call = processEventsCalls++;
  if (onProcessEvents && liveProgress) onProcessEvents(call, *liveProgress);
}

void FakeToolkit::WaitForEvents() {
  log.push_back("wait");
  if (--waitsBeforeOk <= 0 && liveProgress) liveProgress->Cancelled = true;
}

void FakeToolkit::ShowError(TWindowHandle /*owner*/, const std::string& text) {
  log.push_back("error");
  errors.push_back(text);
}

void FakeToolkit::ShowInformation(TWindowHandle /*owner*/, const std::string& text) {
  log.push_back("information");
  information.push_back(text);
}

FakeToolkit& TheFakeToolkit() {
  static FakeToolkit toolkit;
  return toolkit;
}

WindowToolkit& Toolkit() { return TheFakeToolkit(); }

}  // namespace vtx::addin
