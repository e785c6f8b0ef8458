// Placeholder until the precompensation filters land.
