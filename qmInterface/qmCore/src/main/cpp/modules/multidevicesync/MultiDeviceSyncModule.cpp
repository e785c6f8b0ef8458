// Placeholder until the sync module lands.
