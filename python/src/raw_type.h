// Helpers for the two types written against the CPython API directly, Node
// and Property: a walk makes one object per node and per property, and
// node.value(name) is the fast path, so these skip pybind11's per-call and
// per-object costs. Their bodies still use pybind11's object wrappers and
// raise through errors.h; guarded() turns a C++ exception back into a set
// Python error for the C calling convention.
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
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

// A getter (PyGetSetDef) or method without arguments (METH_NOARGS) made
// from a function of the payload.
template <class Payload, py::object (*F)(Payload &)>
PyObject *getter(PyObject *self, void *) {
    return guarded([&] { return F(payload<Payload>(self)); });
}
template <class Payload, py::object (*F)(Payload &)>
PyObject *method0(PyObject *self, PyObject *) {
    return guarded([&] { return F(payload<Payload>(self)); });
}
// A method of one argument (METH_O).
template <class Payload, py::object (*F)(Payload &, py::handle)>
PyObject *method1(PyObject *self, PyObject *arg) {
    return guarded([&] { return F(payload<Payload>(self), arg); });
}

// Makes the type tovu_fdt.<name> holding Payload from its slots, adds it
// to the module and returns it (the caller keeps the returned reference
// for the module's lifetime).
template <class Payload>
PyTypeObject *add_type(py::module_ &m, const char *qualified_name, PyType_Slot *slots) {
    PyType_Spec spec = {qualified_name, static_cast<int>(sizeof(Boxed<Payload>)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};
    PyObject *type = PyType_FromSpec(&spec);
    if (!type) throw py::error_already_set();
    const char *dot = std::strrchr(qualified_name, '.');
    m.add_object(dot ? dot + 1 : qualified_name, py::reinterpret_borrow<py::object>(type));
    return reinterpret_cast<PyTypeObject *>(type);
}

}  // namespace tovu::python
