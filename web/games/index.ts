// What the games area offers the rest of the front end.
export { chessSounds } from './chessSounds';
