// The data acquisition module is being built.
