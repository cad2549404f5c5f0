program Demo;

{ Shape Demo: a small shape editor. Add rectangles, ellipses and triangles,
  click one to change its colour, shift-click it to hide it. }

uses
  Forms,
  MainForm in 'MainForm.pas' {ShapeForm},
  Shapes in 'Shapes.pas',
  AsmUtils in 'AsmUtils.pas';

{$R *.RES}

begin
  Application.Initialize;
  Application.Title := 'Shape Demo ' + AppVersion;
  Application.CreateForm(TShapeForm, ShapeForm);
  Application.Run;
end.
