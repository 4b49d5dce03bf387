// The plug-in library is the whole of the fluid library; this file only gives the shared-library
// target a source of its own.
