/*
 * Catches fatal signals, writes a text report of the crash and lets the process die by the same
 * signal. The constructor does whatever needs allocation (dump path, alternate stack, first stack
 * trace), so that the signal path only uses what is ready. HandleSignal finds the current handler
 * through a global pointer, and a second global, the crashing thread's id, lets one thread report
 * while others wait. Handlers stack up: each saves what it replaced, so they must be destroyed in
 * reverse order of making.
 */
#include "foundation/crash/CrashDumpHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "foundation/files/TimeUtils.h"
#include "foundation/text/SignalSafeText.h"

namespace {

// The position in this list is also the index into previousActions_, which has room for six
// entries; a signal added here needs a larger array there.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Room for the handler, the stack trace and the callback, also under the
// address sanitizer.
constexpr std::size_t kAlternateStackSize = 256 * 1024;
constexpr int kMaxFrames = 64;

std::atomic<CrashDumpHandler*> gActive{nullptr};
// The thread id of the thread handling a crash; 0 while none does.
std::atomic<long> gCrashingThread{0};

// The kernel's own thread id, because that is what tgkill expects in HandleSignal.
long KernelThreadId() { return ::syscall(SYS_gettid); }

// Returns literals, so naming the signal needs no allocation or locale lookup inside the handler.
const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "?";
  }
}

// Each register goes out in a write of its own, so a crash part way through still leaves the
// earlier lines in the file. On other processors nothing follows the "registers:" heading.
void WriteRegisters(int descriptor, const void* context) {
  if (context == nullptr) return;
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  static constexpr struct {
    const char* name;
    int index;
  } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                    {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                    {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                    {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
  for (const auto& reg : kRegisters) {
    SignalSafeText()
        .text("  ")
        .text(reg.name)
        .text(" ")
        .hex(static_cast<unsigned long long>(machine->gregs[reg.index]))
        .text("\n")
        .writeTo(descriptor);
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    SignalSafeText().text("  x").number(i).text(" ").hex(machine->regs[i]).text("\n").writeTo(descriptor);
  }
  SignalSafeText().text("  sp ").hex(machine->sp).text("\n  pc ").hex(machine->pc).text("\n").writeTo(descriptor);
#else
  (void)machine;
#endif
}

}  // namespace

CrashDumpHandler::CrashDumpHandler(const std::string& directory, Callback callback, void* context)
    : dumpPath_(directory + "/" + RandomUuidString() + ".dmp"),
      callback_(callback),
      context_(context),
      alternateStack_(new char[kAlternateStackSize]) {
  // The first stack trace may load the unwinder, which allocates: do it now,
  // not inside a signal handler.
  void* frames[4];
  ::backtrace(frames, static_cast<int>(std::size(frames)));

  stack_t stack{};
  stack.ss_sp = alternateStack_.get();
  stack.ss_size = kAlternateStackSize;
  ::sigaltstack(&stack, &previousStack_);

  // Set before the signal actions are installed, so that a crash in between already finds a
  // handler.
  previous_ = gActive.exchange(this);
  struct sigaction action {};
  action.sa_sigaction = &CrashDumpHandler::HandleSignal;
  // SA_ONSTACK moves the handler to the alternate stack; without it a stack overflow would leave
  // no room to run it. SA_SIGINFO selects the three-argument form that brings the address and
  // registers.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previousActions_[i]);
}

CrashDumpHandler::~CrashDumpHandler() {
  // The actions go back first, while the alternate stack they run on is still in place; its memory
  // is freed only after this body, with the members.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previousActions_[i], nullptr);
  gActive.store(previous_);
  ::sigaltstack(&previousStack_, nullptr);
}

bool CrashDumpHandler::writeDump(int signal, const siginfo_t* info, const void* context) const {
  // O_EXCL makes the open fail when the file exists, so one handler writes its dump at most once.
  const int descriptor = ::open(dumpPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  bool ok = SignalSafeText()
                .text("Tarn crash dump 1\nsignal: ")
                .number(signal)
                .text(" (")
                .text(SignalName(signal))
                .text(")\ncode: ")
                .number(info != nullptr ? info->si_code : 0)
                .text("\naddress: ")
                .hex(reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr))
                .text("\npid: ")
                .number(::getpid())
                .text("\nthread: ")
                .number(KernelThreadId())
                .text("\nregisters:\n")
                .writeTo(descriptor);
  WriteRegisters(descriptor, context);
  // The write stands left of `&& ok` so that it runs even after an earlier part failed; a partial
  // dump is kept and reported as false.
  ok = SignalSafeText().text("stack:\n").writeTo(descriptor) && ok;
  void* frames[kMaxFrames];
  // backtrace_symbols_fd writes straight to the descriptor, where backtrace_symbols would allocate
  // its result.
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, descriptor);
  ok = ::close(descriptor) == 0 && ok;
  return ok;
}

void CrashDumpHandler::HandleSignal(int signal, siginfo_t* info, void* context) {
  const long self = KernelThreadId();
  long expected = 0;
  // Afterwards `expected` tells the cases apart: 0 when this thread has just claimed the crash,
  // its own id when it crashed again during the report, another id when a different thread was
  // first.
  if (!gCrashingThread.compare_exchange_strong(expected, self) && expected != self) {
    // Another thread is writing its report and will end the process.
    for (;;) ::pause();
  }
  // A crash inside the report itself (expected == self) skips the report.
  if (expected == 0) {
    if (const CrashDumpHandler* handler = gActive.load()) {
      const bool written = handler->writeDump(signal, info, context);
      // The callback runs even when the dump failed, and learns of it through `written`.
      if (handler->callback_ != nullptr) handler->callback_(*handler, handler->context_, written);
    }
  }
  // With the default action back in place, the signal raised below ends the process instead of
  // entering this handler again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Pending until this handler returns; a faulting instruction would also
  // fault again.
  ::syscall(SYS_tgkill, ::getpid(), self, signal);
}
