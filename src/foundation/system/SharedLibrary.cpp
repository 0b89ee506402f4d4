/*
 * Ties each dlopen to one dlclose through the object that holds the handle. An address from symbol
 * is good only while that library stays loaded, so keep the object alive as long as its functions
 * are in use.
 */
#include "foundation/system/SharedLibrary.h"

#include <dlfcn.h>

#include "foundation/threads/NoDestructor.h"

namespace {

class DlopenLibrary final : public SharedLibrary {
 public:
  explicit DlopenLibrary(void* handle) : handle_(handle) {}
  ~DlopenLibrary() override { ::dlclose(handle_); }
  DlopenLibrary(const DlopenLibrary&) = delete;
  DlopenLibrary& operator=(const DlopenLibrary&) = delete;

  void* symbol(const char* name) const override { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

class DlopenLoader final : public SharedLibraryLoader {
 public:
  std::unique_ptr<SharedLibrary> open(const char* name) const override {
    void* handle = ::dlopen(name, RTLD_LAZY);
    // Stopping here means a DlopenLibrary never holds a null handle, which its destructor relies
    // on.
    if (handle == nullptr) return nullptr;
    return std::make_unique<DlopenLibrary>(handle);
  }
};

}  // namespace

const SharedLibraryLoader& SystemSharedLibraryLoader() {
  static NoDestructor<DlopenLoader> loader;
  return *loader;
}
