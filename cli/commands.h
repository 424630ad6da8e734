#pragma once

#include "common.h"

#include <QStringList>

// The commands: each takes the words after its name and answers the exit status.
int runInfo(const QStringList &words, cli::Output output);
int runDecode(const QStringList &words, cli::Output output);
int runEncode(const QStringList &words, cli::Output output);
int runPlay(const QStringList &words, cli::Output output);

extern const char kInfoUsage[];
extern const char kDecodeUsage[];
extern const char kEncodeUsage[];
extern const char kPlayUsage[];
