#pragma once
// numpy's C interface inside the session object's sources: one table pointer for all
// of them, filled by importNumpyArrayApi (PyArgsNumpyScalar.cpp, the one file that
// defines QM_PYSERVER_NUMPY_IMPORT).
#include "PyPrelude.h"

#define PY_ARRAY_UNIQUE_SYMBOL quelmar_pyserver_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#ifndef QM_PYSERVER_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
