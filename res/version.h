/* The program's version, once for every image it ships (tsly.exe, tsly.cpl,
 * tslycfg.exe): setup replaces a file only by its version. */
#define TSLY_VERSION_BINARY 1,2,1999,915
#define TSLY_VERSION_TEXT   "1.2.b.19990915\0"
