// Interpreter objects created once per process, on first use, safely
// against concurrent first use.
#pragma once

#include <atomic>
#include <mutex>

#include "binding/error.h"

namespace qv::py {

// Holds one strong reference for the rest of the process. A thread that
// finds another creating the object waits for it detached from the
// interpreter, so the creator can attach (or keep running Python code that
// releases the GIL) without deadlock. A failed creation is retried by the
// next caller.
class OnceObject {
 public:
  template <class Create>
  Result<Handle> get(Create&& create) {
    if (PyObject* ready = value_.load(std::memory_order_acquire)) return Handle(ready);
    {
      PyThreadState* detached = PyEval_SaveThread();
      mutex_.lock();
      PyEval_RestoreThread(detached);
    }
    std::lock_guard lock(mutex_, std::adopt_lock);
    if (PyObject* ready = value_.load(std::memory_order_acquire)) return Handle(ready);
    Result<Object> created = create();
    if (!created) return std::unexpected(std::move(created.error()));
    PyObject* object = created->release();
    value_.store(object, std::memory_order_release);
    return Handle(object);
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

}  // namespace qv::py
