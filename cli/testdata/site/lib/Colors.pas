unit Colors;

interface

type
  TColor = (clRed, clGreen);

function Describe: string;

implementation

function Describe: string;
begin
  Describe := 'colors';
end;

end.
