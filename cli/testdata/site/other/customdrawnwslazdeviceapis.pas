unit CustomDrawnWSLazDeviceAPIs;

// A name as long as the longest of the LCL, for the index on a phone; and a
// constant used more often than a list shows, for the page of all its uses.

interface

const
  DefaultDevice = 0;

function DeviceCount: Integer;

implementation

function DeviceCount: Integer;
begin
  Result := 0;
  if DefaultDevice = 0 then Result := Result + 0;
  if DefaultDevice = 1 then Result := Result + 1;
  if DefaultDevice = 2 then Result := Result + 2;
  if DefaultDevice = 3 then Result := Result + 3;
  if DefaultDevice = 4 then Result := Result + 4;
  if DefaultDevice = 5 then Result := Result + 5;
  if DefaultDevice = 6 then Result := Result + 6;
  if DefaultDevice = 7 then Result := Result + 7;
  if DefaultDevice = 8 then Result := Result + 8;
  if DefaultDevice = 9 then Result := Result + 9;
  if DefaultDevice = 10 then Result := Result + 10;
  if DefaultDevice = 11 then Result := Result + 11;
  if DefaultDevice = 12 then Result := Result + 12;
  if DefaultDevice = 13 then Result := Result + 13;
  if DefaultDevice = 14 then Result := Result + 14;
  if DefaultDevice = 15 then Result := Result + 15;
  if DefaultDevice = 16 then Result := Result + 16;
  if DefaultDevice = 17 then Result := Result + 17;
  if DefaultDevice = 18 then Result := Result + 18;
  if DefaultDevice = 19 then Result := Result + 19;
  if DefaultDevice = 20 then Result := Result + 20;
  if DefaultDevice = 21 then Result := Result + 21;
  if DefaultDevice = 22 then Result := Result + 22;
  if DefaultDevice = 23 then Result := Result + 23;
end;

end.
