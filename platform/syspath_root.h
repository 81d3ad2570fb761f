// The directory that system paths are placed under: "" keeps them where
// they are, null means no system path may be opened.
#pragma once

const char *platformSystemRoot();
