unit Prix;
{ Prix en € pour le café }
interface
const
  Devise = '€'; Boisson = 'café';
implementation
end.
