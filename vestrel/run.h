#pragma once

class Options;

/**
 *  Runs the service: the log to standard error, or to the rotating log
 *  directory when "log-path" and "log-name" are both set; a place under the
 *  instance limit; the application on the main loop until its connection is
 *  gone. Returns the application's exit status, or -1 after a start-up
 *  failure, which is written to standard error as "[<UTC time>] <text>"
 *  with the logins of quoted URLs masked.
 */
int run(const Options &options);
