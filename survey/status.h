// Status codes shared by every data source and writer of the collector.
#pragma once

enum SurveyStatus : int {
  kStatusOk = 0,
  kStatusBadArgument = 34000,      // bad or missing argument
  kStatusNoMemory = 34001,         // memory exhausted
  kStatusChecksum = 34002,         // checksum mismatch
  kStatusDriverFailed = 34003,     // a driver request failed
  kStatusSourceFailed = 34004,     // a data source failed as a whole
  kStatusOpenFailed = 34005,       // a file could not be opened or positioned
  kStatusLogEmpty = 34006,         // the management log is empty
  kStatusNothingRead = 34007,      // nothing could be read
  kStatusEndOfVariables = 136,     // end of the NVRAM variable enumeration
  kStatusLogResult3 = 137,         // the log driver answered with result 3
  kStatusMissingData = -1,         // a source gave no data with status 0
};
