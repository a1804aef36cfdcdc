/*
 * Sends the global log into the directory through the compression rotator chain.
 */
#include "vestrel/directory_logger.h"

#include "vestrel/global_log.h"

DirectoryLogger::DirectoryLogger(const std::string &path, const std::string &name)
    : _directory(global::log, path, name, &_compression)
{}
