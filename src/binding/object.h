// References to Python objects whose ownership is part of their type.
//
// Handle borrows: it never touches the reference count and must not outlive
// the owner it was taken from. Object owns one strong reference and releases
// it when destroyed. Every function here needs the interpreter attached.
#pragma once

#include <Python.h>

#include <utility>

namespace qv::py {

class Handle {
 public:
  Handle() = default;
  Handle(PyObject* object) : object_(object) {}  // NOLINT: implicit by design

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

class Object {
 public:
  Object() = default;
  Object(const Object& other) : object_(Py_XNewRef(other.object_)) {}
  Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Object& operator=(Object other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Object() { Py_XDECREF(object_); }

  // Takes over a reference the caller owns (a "new reference" in C-API terms).
  static Object steal(PyObject* object) { return Object(object); }
  // Adds a reference of its own to a borrowed one.
  static Object borrow(Handle handle) { return Object(Py_XNewRef(handle.get())); }

  PyObject* get() const { return object_; }
  Handle handle() const { return object_; }
  operator Handle() const { return object_; }  // NOLINT: borrowing is always safe
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference to the caller, who now owns it.
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit Object(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace qv::py
