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

void HeldLogLines::keep(LogLevel level, std::string_view text) {
  texts_.append(text);
  texts_.push_back('\0');
  lines_.push_back(Line{level, text.size()});
}

void HeldLogLines::release() {
  std::vector<Line> lines;
  std::string texts;
  lines.swap(lines_);
  texts.swap(texts_);
  std::size_t at = 0;
  for (const Line& line : lines) {
    Log::Printf(line.level, "%s", texts.data() + at);
    at += line.size + 1;
  }
}

HeldLogLines* HeldLogLines::Current() { return tHolder.lines; }

bool HeldLogLines::Admit(LogLevel level, std::string_view text) {
  HeldLogLines* lines = tHolder.lines;
  if (!lines) return true;
  lines->keep(level, text);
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
