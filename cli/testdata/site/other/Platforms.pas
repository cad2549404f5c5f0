unit Platforms;
{ What each platform calls its libraries: a target decides. }

interface

const
{$IFDEF MSWINDOWS}
  LibName = 'shapes.dll';
{$ELSE}
  LibName = 'libshapes.so';
{$ENDIF}

function LibraryName: string;

implementation

function LibraryName: string;
begin
  Result := LibName;
end;

end.
