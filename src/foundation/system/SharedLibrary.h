// Shared libraries opened at run time (dlopen), behind a narrow interface so
// that code using optional driver libraries can be tested with fakes.
#pragma once

#include <memory>

// One opened library; closed when destroyed.
class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The address of the symbol `name`, or nullptr when the library lacks it.
  virtual void* symbol(const char* name) const = 0;
};

class SharedLibraryLoader {
 public:
  virtual ~SharedLibraryLoader() = default;
  // The library `name` (searched like dlopen does, lazy binding), or an
  // empty pointer when it cannot be opened.
  virtual std::unique_ptr<SharedLibrary> open(const char* name) const = 0;
};

// The loader over dlopen and dlsym.
const SharedLibraryLoader& SystemSharedLibraryLoader();
