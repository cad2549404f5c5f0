unit Utils;

interface

procedure Log(const S: string); // Writes S to standard output.
function Scale(X: Integer): Double;
function Describe: string;

implementation

{$I common.inc}
{$I Utils}

procedure Log(const S: string);
begin
  WriteLn(S);
end;

function Scale(X: Integer): Double;
begin
  Scale := X * UtilsFactor;
end;

function Describe: string;
begin
  Describe := 'utils';
end;

end.
