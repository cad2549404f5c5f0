program App;

{ The fixture of the site tests: every case the cross-links must get right. }

uses
  Shapes in 'lib/Shapes.pas',
  Utils,
  SysUtils,
  Colors;

{$I settings.inc}

var
  Shape: TShape;

begin
  Shape := TShape.Create;
  Shape.Draw;
  Log(AppTitle);
  Log(Describe);
  Count := Count + 1;
end.
