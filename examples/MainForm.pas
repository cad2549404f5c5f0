unit MainForm;

{$codepage cp437} { written with a DOS editor: the accents are code page 437 }

interface

uses
  Windows, Messages, SysUtils, Classes, Graphics, Controls, Forms, Dialogs,
  ExtCtrls, StdCtrls, Shapes;

type
  TShapeForm = class(TForm)
    PaintBox: TPaintBox;
    AddButton: TButton;
    KindBox: TComboBox;
    StatusLabel: TLabel;
    procedure FormCreate(Sender: TObject);
    procedure FormDestroy(Sender: TObject);
    procedure AddButtonClick(Sender: TObject);
    procedure PaintBoxPaint(Sender: TObject);
    procedure PaintBoxMouseDown(Sender: TObject; Button: TMouseButton;
      Shift: TShiftState; X, Y: Integer);
  private
    FShapes: TFigureList;
    procedure ShapeChanged(Sender: TObject);
    procedure ShowStatus(const Text: string);
  end;

var
  ShapeForm: TShapeForm;

implementation

{$R *.DFM}

const
  (* Texts of the status line and the message boxes *)
  SNoRoom = 'No room for more than %d shapes';
  SHelp = 'Click a shape to recolour it.'#13#10'Use "Add" to place a new one.';
  SGreeting = 'Caf‚ M„rz edition';   // code page 437: e acute, a umlaut
  SCaption = 'Shapes & Colours <demo>';

procedure TShapeForm.FormCreate(Sender: TObject);
begin
  FShapes := TFigureList.Create;
  Caption := SCaption;
  KindBox.ItemIndex := 0;
  ShowStatus(SGreeting);
  PaintBox.Hint := SHelp;
end;

procedure TShapeForm.FormDestroy(Sender: TObject);
var
  I: Integer;
begin
  for I := FShapes.Count - 1 downto 0 do
    FShapes[I].Free;
  FShapes.Free;
end;

procedure TShapeForm.AddButtonClick(Sender: TObject);
var
  Shape: TFigure;
begin
  if FShapes.Count >= MaxShapes then
  begin
    MessageDlg(Format(SNoRoom, [MaxShapes]), mtWarning, [mbOK], 0);
    Exit;
  end;
  Shape := TFigure.Create(TFigureKind(KindBox.ItemIndex));
  Shape.OnChange := ShapeChanged;
  FShapes.Add(Shape);
  PaintBox.Invalidate;
  ShowStatus(Shape.Describe);
end;

procedure TShapeForm.PaintBoxPaint(Sender: TObject);
var
  I: Integer;
begin
  for I := 0 to FShapes.Count - 1 do
    FShapes[I].Draw(PaintBox.Canvas);
end;

procedure TShapeForm.PaintBoxMouseDown(Sender: TObject; Button: TMouseButton;
  Shift: TShiftState; X, Y: Integer);
var
  I: Integer;
begin
  { Topmost first: the shape added last is drawn over the others }
  for I := FShapes.Count - 1 downto 0 do
    if FShapes[I].Contains(X, Y) then
    begin
      if ssShift in Shift then
        FShapes[I].Visible := False
      else
        FShapes[I].Color := FShapes[I].Color xor $00FFFFFF;
      Break;
    end;
end;

procedure TShapeForm.ShapeChanged(Sender: TObject);
begin
  PaintBox.Invalidate;
end;

procedure TShapeForm.ShowStatus(const Text: string);
begin
  // Text pasted from elsewhere may end in a CR (#$0D): leave it out
  if (Text <> '') and (Text[Length(Text)] = #$0D) then
    StatusLabel.Caption := Copy(Text, 1, Length(Text) - 1)
  else
    StatusLabel.Caption := Text;
end;

end.
