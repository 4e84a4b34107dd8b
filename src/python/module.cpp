#include <Python.h>
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "zelk_calculations", "", -1, nullptr};
PyMODINIT_FUNC PyInit_zelk_calculations(void) { return PyModule_Create(&def); }
