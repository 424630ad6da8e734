#pragma once

// The audio interfaces are one set of classes in a process: the program
// exports their code and the audio module it loads uses it. They keep the
// default visibility even where the rest of the code is hidden.
#define VANTOR_AUDIO_INTERFACE __attribute__((visibility("default")))
