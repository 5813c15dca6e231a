// Helpers for the two types written against the CPython API directly, Node
// and Property: a walk makes one object per node and per property, and
// node.value(name) is the fast path, so these skip pybind11's per-call and
// per-object costs. Their bodies still use pybind11's object wrappers and
// raise through errors.h; guarded() turns a C++ exception back into a set
// Python error for the C calling convention.
#pragma once

#include <pybind11/pybind11.h>

#include <new>

namespace tovu::python {

namespace py = pybind11;

// Runs body (returning a py::object) and hands its reference to CPython;
// nullptr with the Python error set when it raised.
template <class Body>
PyObject *guarded(Body &&body) noexcept {
    try {
        return body().release().ptr();
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// A C++ payload inside a Python object, constructed and destroyed in place.
template <class Payload>
struct Boxed {
    PyObject_HEAD
    Payload value;
};

template <class Payload>
Payload &payload(PyObject *self) { return reinterpret_cast<Boxed<Payload> *>(self)->value; }

// A new object of type holding payload.
template <class Payload>
PyObject *box(PyTypeObject *type, Payload &&value) {
    auto *self = PyObject_New(Boxed<std::decay_t<Payload>>, type);
    if (!self) throw py::error_already_set();
    new (&self->value) std::decay_t<Payload>(std::forward<Payload>(value));
    return reinterpret_cast<PyObject *>(self);
}

template <class Payload>
void unbox_dealloc(PyObject *self) {
    payload<Payload>(self).~Payload();
    PyTypeObject *type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);  // heap types are referenced by their instances
}

}  // namespace tovu::python
