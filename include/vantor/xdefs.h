// Boolean values of the server's interfaces. Macros, because protocol
// library headers define the same names as macros.
#pragma once

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
