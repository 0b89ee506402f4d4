#include "media_decisions/CodecAvailabilityScope.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/DecisionReuse.h"

namespace {

// Which folder, and its state, as stat reports it.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};

  bool operator==(const FolderStamp& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// A change made after a folder's modification time is older than this gets
// a later time on every file system (coarse clocks, 2-second FAT times).
constexpr time_t kSettledSeconds = 3;

// The folder's stamp when its time has settled; nothing when the folder
// cannot be read or changed too recently to tell a later change apart.
std::optional<FolderStamp> SettledStamp(const std::string& folder) {
  struct stat status {};
  if (folder.empty() || ::stat(folder.c_str(), &status) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (status.st_mtim.tv_sec > now.tv_sec - kSettledSeconds) return std::nullopt;
  return FolderStamp{status.st_dev, status.st_ino, status.st_mtim};
}

struct Answer {
  std::string implementation;
  CodecManagerType direction;
  bool available;
};

// What this thread knows about one manager's module folder.
struct FolderView {
  const CodecManager* manager = nullptr;
  // The folder's stamp when the answers were taken; empty: the answers hold
  // for the current scope only.
  std::optional<FolderStamp> stamp;
  bool checkedInScope = false;
  // A decision asks about a handful of modules: a short list beats a map.
  std::vector<Answer> answers;
};

struct ThreadScope {
  bool open = false;
  std::optional<bool> hardwareCodecsEnabled;
  std::vector<FolderView> views;
};

thread_local ThreadScope tScope;

// The view of `manager`'s folder for the open scope, checked against the
// folder on its first use in the scope.
FolderView& ViewFor(const CodecManager& manager) {
  auto view = std::find_if(tScope.views.begin(), tScope.views.end(),
                           [&](const FolderView& known) { return known.manager == &manager; });
  if (view == tScope.views.end()) {
    tScope.views.push_back(FolderView{&manager, std::nullopt, false, {}});
    view = tScope.views.end() - 1;
  }
  if (!view->checkedInScope) {
    view->checkedInScope = true;
    std::optional<FolderStamp> now = SettledStamp(manager.versionFolder);
    if (!now || !view->stamp || !(*now == *view->stamp)) view->answers.clear();
    view->stamp = now;
  }
  return *view;
}

}  // namespace

CodecAvailabilityScope::CodecAvailabilityScope() : outermost_(!tScope.open) { tScope.open = true; }

CodecAvailabilityScope::~CodecAvailabilityScope() {
  if (!outermost_) return;
  tScope.open = false;
  tScope.hardwareCodecsEnabled.reset();
  // The views keep their answers (and the capacity) for the thread's next
  // scope only when the folder's stamp can vouch for them. A view is found
  // by its manager's address but checked against the folder of the manager
  // asking, so a view left by a manager that is gone misleads no one; past a
  // few (tests make many managers), those this scope did not use are dropped.
  constexpr size_t kViewsKept = 4;
  if (tScope.views.size() > kViewsKept) {
    std::erase_if(tScope.views, [](const FolderView& view) { return !view.checkedInScope; });
  }
  for (FolderView& view : tScope.views) {
    view.checkedInScope = false;
    if (!view.stamp) view.answers.clear();
  }
}

std::optional<bool> CodecAvailabilityScope::Lookup(const CodecManager& manager, std::string_view implementation,
                                                   CodecManagerType direction) {
  if (!tScope.open) return std::nullopt;
  for (const Answer& answer : ViewFor(manager).answers) {
    if (answer.direction == direction && answer.implementation == implementation) return answer.available;
  }
  return std::nullopt;
}

void CodecAvailabilityScope::Remember(const CodecManager& manager, std::string_view implementation,
                                      CodecManagerType direction, bool available) {
  if (!tScope.open) return;
  ViewFor(manager).answers.push_back(Answer{std::string(implementation), direction, available});
}

void CodecAvailabilityScope::Forget() {
  for (FolderView& view : tScope.views) {
    view.answers.clear();
    // The folder's stamp was taken before the install.
    view.stamp.reset();
  }
  // A decision made again would see the module that came in.
  DecisionReuseWatch::MarkNotReusable();
}

bool CodecAvailabilityScope::HardwareCodecsEnabledInScope() {
  if (!tScope.open) return HardwareCodecsEnabled();
  if (!tScope.hardwareCodecsEnabled) tScope.hardwareCodecsEnabled = HardwareCodecsEnabled();
  return *tScope.hardwareCodecsEnabled;
}
