// The stream parser tests' media helpers (ffmpeg-made sources and the fixture writers of
// tests/streamparser/tools), shared with these tests.
#include "../streamparser/media_helper.cpp"
