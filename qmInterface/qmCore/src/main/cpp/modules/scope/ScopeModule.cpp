// The scope module is being built.
