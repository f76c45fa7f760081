// Placeholder so the folder builds until its first module lands.
