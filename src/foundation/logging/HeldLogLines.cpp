#include "foundation/logging/HeldLogLines.h"

#include <utility>

#include "foundation/logging/Log.h"

namespace {

struct ThreadHolder {
  HeldLogLines* lines = nullptr;
  HeldLogLines::Mode mode = HeldLogLines::Mode::kWriteAndKeep;
};

thread_local ThreadHolder tHolder;

}  // namespace

void HeldLogLines::keep(LogLevel level, std::string text) { lines_.push_back(Line{level, std::move(text)}); }

void HeldLogLines::release() {
  std::vector<Line> lines;
  lines.swap(lines_);
  for (const Line& line : lines) Log::Printf(line.level, "%s", line.text.c_str());
}

HeldLogLines* HeldLogLines::Current() { return tHolder.lines; }

bool HeldLogLines::Admit(LogLevel level, std::string_view text) {
  HeldLogLines* lines = tHolder.lines;
  if (!lines) return true;
  lines->keep(level, std::string(text));
  switch (tHolder.mode) {
    case Mode::kWriteAndKeep:
      return true;
    case Mode::kHoldDebug:
      return level != LogLevel::Debug;
    case Mode::kHoldAll:
      return false;
  }
  return true;
}

HeldLogLines::Scope::Scope(HeldLogLines* lines, Mode mode) : saved_(tHolder.lines), savedMode_(tHolder.mode) {
  tHolder.lines = lines;
  tHolder.mode = mode;
}

HeldLogLines::Scope::~Scope() {
  tHolder.lines = saved_;
  tHolder.mode = savedMode_;
}
