unit CustomDrawnWSLazDeviceAPIs;

// A name as long as the longest of the LCL, for the index on a phone.

interface

const
  DefaultDevice = 0;

implementation

end.
