{ Vučenović }
const S = 'caf�';
